#pragma once
// Graph: an undirected graph on a fixed number of vertices, kept both as an
// adjacency matrix and as adjacency lists.

#include <list>
#include <vector>

class Graph {
public:
    explicit Graph(int vertexCount);

    void addEdge(int u, int v);
    void displayGraph();

private:
    int vertexCount;
    std::vector<std::vector<int>> adjacencyMatrix;
    std::vector<std::list<int>> adjacencyList;
};
