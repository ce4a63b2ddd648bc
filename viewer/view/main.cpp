/*
 * Program entry: hands the arguments on and returns the result as exit code.
 */
#include "viewer/view/startup.h"

int main(int argc, char** argv)
{
    return RunVelmorViewer(argc, argv);
}
