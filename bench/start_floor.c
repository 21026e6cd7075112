/* SPDX-License-Identifier: BSD-3-Clause */
/* The least a program in C costs to start and end: it prints one line. */
#include <stdio.h>

int main(int argc, char **argv) {
    (void)argc;
    return puts(argv[0]) < 0;
}
