// A stand-in for Microsoft's WebView2Loader.dll, built for the tests only and
// put beside the test programs: it exports the loader's entry point so that
// the backend's start-up check finds it, and answers that no web view runtime
// is installed, as the real loader does on a machine without one.
#include <windows.h>

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR,
                                                                                                void*, void*) {
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}
