// BrindlewickServer: the web server, a worker child, or a one-shot catalog update.
#include "web/server.h"

int main(int argc, char** argv) { return bw::web::run_server_program(argc, argv); }
