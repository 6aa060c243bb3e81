/*
 * Hands the command line to GloamwickMain and returns its status.
 */
#include "host/run.h"

int main(int argc, char** argv) { return gloam::GloamwickMain(argc, argv); }
