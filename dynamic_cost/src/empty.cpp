// A program that does nothing: what it costs to start is what the way it is linked costs.
int main() { return 0; }
