#include "application/application.h"
#include "application/commandline.h"

int main(int argc, char* argv[])
{
    if (const auto status = mivo::answerCommandLine(argc, argv, MIVO_VERSION))
        return *status;
    return mivo::runApplication(argc, argv);
}
