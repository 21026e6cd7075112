// SPDX-License-Identifier: BSD-3-Clause
// The least a program in C++ costs to start and end: the same line as
// start_floor.c, through the C++ standard library (linked as the tool links
// it), so that the C++ runtime's share of every start can be measured.
#include <cstdio>
#include <string>

int main(int, char **argv) {
    const std::string line(argv[0]);
    return std::puts(line.c_str()) < 0;
}
