// Brindlewick: starts or reuses the server and opens the browser.
#include "launcher/launcher.h"

int main(int argc, char** argv) { return bw::launcher::launcher_main(argc, argv); }
