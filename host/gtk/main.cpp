#include "app.hpp"

int main(int argc, char** argv) { return kelvor::host::gtk::run(argc, argv); }
