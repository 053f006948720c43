# Rubber Band, the pitch shifters' stretcher, as the target vantrel_rubberband.
#
# Built into the plug-in from Debian's source of the installed library (tools/setup.sh puts it in
# VANTREL_RUBBERBAND_SOURCE), with FFTW for its transforms: Debian's shared library has only
# Rubber Band's built-in FFT. Its symbols stay hidden inside each binary, so a host that loads
# the system's Rubber Band keeps its own. Without the source the system library is linked.
set(VANTREL_RUBBERBAND_SOURCE "/usr/local/src/vantrel/rubberband" CACHE PATH
    "Rubber Band's source (tools/setup.sh fetches Debian's); empty or missing: the system library")

if(VANTREL_RUBBERBAND_SOURCE AND EXISTS "${VANTREL_RUBBERBAND_SOURCE}/single/RubberBandSingle.cpp")
    message(STATUS "Rubber Band: built from ${VANTREL_RUBBERBAND_SOURCE}, with FFTW")
    add_library(vantrel_rubberband STATIC ${CMAKE_CURRENT_LIST_DIR}/RubberBand.cpp)
    target_include_directories(vantrel_rubberband SYSTEM PUBLIC ${VANTREL_RUBBERBAND_SOURCE})
    target_include_directories(vantrel_rubberband PRIVATE ${VANTREL_RUBBERBAND_SOURCE}/single)
    # The configuration Debian's meson build makes, with FFTW in double precision (the engine's
    # own) in place of the built-in transform.
    target_compile_definitions(vantrel_rubberband PRIVATE
        ALREADY_CONFIGURED USE_BQRESAMPLER HAVE_FFTW3 FFTW_DOUBLE_ONLY
        USE_PTHREADS HAVE_POSIX_MEMALIGN NO_THREAD_CHECKS NO_TIMING NDEBUG
        # Rubber Band frees all of FFTW's state once its last transform goes, which would leave
        # the other plans of the process (the repair steps') undefined: that call does nothing.
        fftw_cleanup=vt_rubberband_keep_fftw)
    target_compile_options(vantrel_rubberband PRIVATE -O3 -fno-math-errno -w)
    target_link_libraries(vantrel_rubberband PUBLIC PkgConfig::FFTW Threads::Threads)
    set_target_properties(vantrel_rubberband PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
    set(VANTREL_RUBBERBAND_BUILT TRUE)
else()
    message(WARNING "Rubber Band's source is not at '${VANTREL_RUBBERBAND_SOURCE}' (tools/setup.sh "
                    "fetches it): linking the system library, whose built-in FFT makes the pitch rides "
                    "dearer")
    pkg_check_modules(RUBBERBAND REQUIRED IMPORTED_TARGET rubberband)
    add_library(vantrel_rubberband INTERFACE)
    target_link_libraries(vantrel_rubberband INTERFACE PkgConfig::RUBBERBAND)
    set(VANTREL_RUBBERBAND_BUILT FALSE)
endif()
