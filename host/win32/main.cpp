#include "app.hpp"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) { return kelvor::host::win32::run(instance, show); }
