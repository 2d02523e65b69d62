// The namespace harness: one side of a call, run inside its network namespace by the test.
int main() { return 0; }
