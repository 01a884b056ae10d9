/*
 * Hands the process arguments to run, which does not return.
 */
#include "lib.hpp"

int main(int argc, char** argv) { sarnavel::run(argc, argv); }
