/*
 * Hands the command line and std::cerr to runPixdump, whose result becomes the exit status.
 */
#include "pixdump/decoder/pixdump_run.h"

#include <iostream>

int main(int argc, char** argv)
{
    return mrsid::runPixdump(argc, argv, std::cerr);
}
