#pragma once
// Scoped stopwatch: measures from construction to destruction and writes the
// elapsed milliseconds to the process's standard output. Because the report
// comes from the destructor, it is written however the timed scope is left,
// including by an exception.

#include <chrono>
#include <iostream>
#include <string>

#include "console.hpp"

class Timer {
public:
    explicit Timer(const std::string &name) : name(name), start(std::chrono::steady_clock::now()) {}

    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    ~Timer() {
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        // A destructor may run during unwinding; a stream that was set to
        // throw must not turn that into std::terminate.
        try {
            morvanta::console() << std::endl;
            morvanta::console() << "Elapsed time of " << name << ": " << elapsed.count() << " ms" << std::endl;
        } catch (...) {
        }
    }

private:
    std::string name;
    std::chrono::steady_clock::time_point start;
};
