/*
 * Prints a notice to stderr and exits with status 2.
 */
#include <cstdio>

int main() {
    std::fputs("pakview-export: not built yet\n", stderr);
    return 2;
}
