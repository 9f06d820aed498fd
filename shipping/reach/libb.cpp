// libb.so: the library at the end of the chain. liba.so needs it; the program does not.
extern "C" int b_value() { return 42; }
