// Writes the demo image (placeholder until the image builder lands).
int main() { return 1; }
