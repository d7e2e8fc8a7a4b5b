// A stand-in engine UI module that loads but offers no interface.
extern "C" __attribute__((visibility("default"))) int QuillonUiPlaceholder() { return 0; }
