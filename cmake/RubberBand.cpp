// Rubber Band in one translation unit, configured by cmake/VantrelRubberBand.cmake.

// Takes the place of fftw_cleanup in Rubber Band's transforms: FFTW's state is the process's.
extern "C" void vt_rubberband_keep_fftw() {}

#include "RubberBandSingle.cpp"
