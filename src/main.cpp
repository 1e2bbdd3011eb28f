/*
 * Program entry: passes the arguments to perlo::run, which never returns.
 */
#include "src/lib.hpp"

int main(int argc, char** argv) { perlo::run(argc, argv); }
