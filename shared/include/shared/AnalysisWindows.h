// Analysis windows and the modified Bessel function behind the Kaiser window, for the
// editor's spectral analysis and the effect library's FFT building blocks.
#pragma once

enum WindowType { WindowHamming = 1, WindowHann = 2, WindowBlackman = 3, WindowBlackmanHarris = 4, WindowKaiser = 5 };

// Fills n floats. Types 1-4 are periodic (period n); the Kaiser window (parameter = beta)
// is symmetric. Any other type leaves the array untouched.
void MakeWindow(int type, float* window, int n, float parameter);

// I0(x) from the Abramowitz-Stegun polynomial approximations 9.8.1 and 9.8.2.
long double BesselI0(long double x);
