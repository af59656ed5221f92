// The extension module tovix_kavrin.kavrindriver. Importing it calls no SDK function:
// the library starts only when the caller asks for it.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

PyModuleDef_Slot module_slots[] = {
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "kavrindriver",
    "Camera driver of the kavrin SDK.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_kavrindriver(void) { return PyModuleDef_Init(&module_def); }
