// Entry point of zarvo-a and zarvo-b; the build chooses the model profile.
#include "programs/command_line.h"
#include "model/profile.h"

int main(int argc, char** argv) { return zarvo::runCommandLine<zarvo::ActiveProfile>(argc, argv); }
