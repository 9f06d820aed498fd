// A function for the debugger to find by name and line.
int square(int x) {
    return x * x;
}

int main() {
    return square(3) - 9;
}
