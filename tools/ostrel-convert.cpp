// Placeholder; replaced by the real converter.
int main() { return 2; }
