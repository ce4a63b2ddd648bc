/*
 * Runs the program on standard output and exits with its status.
 */
#include "projclone/projclone.h"

#include <iostream>

int main(int argc, char** argv)
{
    return projclone::run(argc, argv, std::cout);
}
