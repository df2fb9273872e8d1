#include "shell/application.h"

int main(int argc, char* argv[])
{
    return mivo::runApplication(argc, argv);
}
