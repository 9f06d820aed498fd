// One function name with two parameter lists, and a small class whose members are defined
// inside the class body. The compiler tells the overloads apart only by their mangled
// names (_Z29function_with_duplicated_namei, _Z29function_with_duplicated_nameii); the
// class members become weak symbols, and the constructor and the destructor each get two
// names (complete object C1/D1 and base object C2/D2) for one body.

#include <iostream>

// Both overloads print the same name from __FUNCTION__; only the parameter form after it
// shows which one ran. std::endl writes the newline and flushes, so each line leaves the
// program as soon as it is printed, also when standard output is a pipe or a file.
int function_with_duplicated_name(int x)
{
    (void)x;
    std::cout << __FUNCTION__ << "(x)" << std::endl;
    return 0;
}

int function_with_duplicated_name(int x, int y)
{
    (void)x;
    (void)y;
    std::cout << __FUNCTION__ << "(x,y)" << std::endl;
    return 0;
}

class CTest
{
  public:
    CTest()
    {
        x = 0;
    }
    ~CTest()
    {
    }
    int runTest()
    {
        return x;
    }

  private:
    int x;
};

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;

    // test has a destructor, so the two calls below sit in a cleanup region: an exception
    // leaving either one destroys test before it propagates out of main.
    CTest test;
    int x = test.runTest();
    function_with_duplicated_name(x);
    function_with_duplicated_name(x, 1);
    return 0;
}
