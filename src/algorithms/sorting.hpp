#pragma once
// Sorting: an int list sorted in place by five classic algorithms, each run
// counting its time steps, swaps and recursive calls and timed by a Timer.

#include <cstdint>
#include <vector>

class Sorting {
public:
    explicit Sorting(std::vector<int> data);

    void selection();
    void insertion();
    void bubble();
    void merge();
    void quick();

    // Workers of merge() and quick(); always called with `data`.
    void merge_sort(std::vector<int> &v, int left, int right);
    void quick_sort(std::vector<int> &v, int low, int high);

    void setData(std::vector<int> data);
    std::vector<int> getData();

    int getTimeSteps();
    int getRecursiveCalls();
    int getSwaps();

private:
    // Every sort but selection starts from zero on all three counters.
    void resetCounters();

    std::vector<int> data;
    int elementCount;
    int timeStepCount;
    int recursiveCallCount;
    int swapCount;
};
