// Brindlewick: starts or reuses the server and opens the browser.
int main() { return 0; }
