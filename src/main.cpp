/*
 * Entry point: passes the arguments to run, which never returns.
 */
#include "src/lib/lib.hpp"

int main(int argc, char** argv) { app_lib::run(argc, argv); }
