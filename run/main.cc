/*
 * Passes the command line to runMevrak and returns its status.
 */
#include "run/entry.h"

int main(int argc, char** argv) { return mevrak::runMevrak(argc, argv); }
