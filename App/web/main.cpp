// BrindlewickServer: the web server, a worker child, or a one-shot catalog update.
int main() { return 0; }
