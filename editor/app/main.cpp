// The editor's entry: the framework runs the application object.
#include "HarmolithApp.h"

CHarmolithApp theApp;

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
