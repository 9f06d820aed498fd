// planted.dll: imported by plant.exe; copies of it lie in several directories, and plant.exe
// says which one the loader took.
extern "C" int planted_id(void)
{
    return 1;
}
