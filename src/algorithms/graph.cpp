#include "algorithms/graph.hpp"

#include <cstddef>
#include <iostream>
#include <new>
#include <stdexcept>

#include <pybind11/pybind11.h>

#include "algorithms/timer.hpp"
#include "console.hpp"
#include "containers/count_guard.hpp"
#include "genuine_instances.hpp"
#include "registrations.hpp"

MORVANTA_GENUINE_INSTANCES_ONLY(Graph)

namespace {

// Vets the vertex count before anything is allocated. A negative count is
// the standard vector's own length refusal. A count whose structures the
// process could not get is refused as out of memory up front: the rows would
// otherwise be granted one by one and zero-filled until the process meets
// its memory limit or is killed.
int checked_vertex_count(int vertexCount) {
    if (vertexCount < 0) {
        throw std::length_error("vector");
    }
    // Per vertex: a matrix row in a block of its own, the row's vector and
    // the vertex's empty list.
    const std::size_t n = static_cast<std::size_t>(vertexCount);
    morvanta::ensure_allocatable(
        n, morvanta::allocated_bytes(n * sizeof(int)) + sizeof(std::vector<int>) + sizeof(std::list<int>));
    return vertexCount;
}

void check_vertex(int vertex, int vertexCount) {
    if (vertex < 0 || vertex >= vertexCount) {
        throw std::out_of_range("Vertex out of range");
    }
}

}  // namespace

Graph::Graph(int vertexCount)
    : vertexCount(checked_vertex_count(vertexCount)),
      adjacencyMatrix(static_cast<std::size_t>(vertexCount), std::vector<int>(static_cast<std::size_t>(vertexCount))),
      adjacencyList(static_cast<std::size_t>(vertexCount)) {}

void Graph::addEdge(int u, int v) {
    Timer timer("Graph::addEdge");
    check_vertex(u, vertexCount);
    check_vertex(v, vertexCount);
    adjacencyList[u].push_back(v);
    try {
        adjacencyList[v].push_back(u);
    } catch (...) {
        // Keep the lists symmetric when the second node cannot be allocated.
        adjacencyList[u].pop_back();
        throw;
    }
    adjacencyMatrix[u][v] = 1;
    adjacencyMatrix[v][u] = 1;
}

void Graph::displayGraph() {
    Timer timer("Graph::displayGraph");
    morvanta::console() << "Displaying Graph through Adjecency List:" << std::endl;
    for (int i = 0; i < vertexCount; ++i) {
        morvanta::console() << i << ": ";
        for (const int neighbour : adjacencyList[i]) {
            morvanta::console() << " " << neighbour;
        }
        morvanta::console() << std::endl;
    }
    morvanta::console() << "Displaying Graph through Adjeceny Matrix:" << std::endl;
    for (int i = 0; i < vertexCount; ++i) {
        for (int j = 0; j < vertexCount; ++j) {
            morvanta::console() << adjacencyMatrix[i][j] << " ";
        }
        morvanta::console() << std::endl;
    }
}

void bind_graph(pybind11::module_ &m) {
    namespace py = pybind11;
    py::class_<Graph>(m, "Graph")
        .def(py::init<int>())
        .def("addEdge", &Graph::addEdge)
        .def("displayGraph", &Graph::displayGraph);
}
