// A module that is no server: it exports no DllGetClassObject.
extern "C" __attribute__((visibility("default"))) int NotAServer()
{
    return 0;
}
