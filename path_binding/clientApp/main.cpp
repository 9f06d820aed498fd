// One source, two clients: pathclient_rel names libmarbet.so by the path
// "../deploy/libmarbet.so", pathclient_bare by the bare name "libmarbet.so".
extern "C" void printMessage(void);

int main()
{
    printMessage();
    return 0;
}
