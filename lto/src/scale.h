// scale() lives in its own file: without LTO, main can only call it; with LTO the link
// sees both files' code and may inline it into main.
extern "C" int scale(int x);
