// The extension module tovix_kavrin.kavrindriver: the enumeration Control, the function
// set_log_level and the driver class KAVRINDriver (driver.cpp, frames.cpp), over the C API of
// kavrin.h. Importing it calls no SDK function: the library starts only when the caller
// lists the cameras.
//
// One interpreter per process. The module is built from process-wide parts (the SDK itself,
// and its objects live once), so it is created once and bound to the interpreter that first
// imports it; an import from another interpreter fails with ImportError. Interpreters from
// 3.12 on can be told so by a module slot; on the 3.11 interpreter this is built for, the
// create step does the same check itself. Importing again in the same interpreter (after the
// module left sys.modules, or by a reload) hands back the one module object, and executing
// that object again does nothing.
#include <iterator>

#include "convert.h"
#include "driver.h"
#include "kavrin.h"

namespace kavpy {

namespace {

// ---- Control ------------------------------------------------------------------
//
// The controls and capabilities callers name, in this order, each with the number of the
// C interface's CONTROL_ID of the same name. Number 38 has no member, and CONTROL_MAX_ID
// stands before CAM_HUMIDITY; the numbers after those have none either.
struct ControlMember {
  const char *name;
  CONTROL_ID number;
};

#define KAVPY_CONTROL(name) ControlMember{#name, name}
constexpr ControlMember kControls[] = {
    KAVPY_CONTROL(CONTROL_BRIGHTNESS),
    KAVPY_CONTROL(CONTROL_CONTRAST),
    KAVPY_CONTROL(CONTROL_WBR),
    KAVPY_CONTROL(CONTROL_WBB),
    KAVPY_CONTROL(CONTROL_WBG),
    KAVPY_CONTROL(CONTROL_GAMMA),
    KAVPY_CONTROL(CONTROL_GAIN),
    KAVPY_CONTROL(CONTROL_OFFSET),
    KAVPY_CONTROL(CONTROL_EXPOSURE),
    KAVPY_CONTROL(CONTROL_SPEED),
    KAVPY_CONTROL(CONTROL_TRANSFERBIT),
    KAVPY_CONTROL(CONTROL_CHANNELS),
    KAVPY_CONTROL(CONTROL_USBTRAFFIC),
    KAVPY_CONTROL(CONTROL_ROWNOISERE),
    KAVPY_CONTROL(CONTROL_CURTEMP),
    KAVPY_CONTROL(CONTROL_CURPWM),
    KAVPY_CONTROL(CONTROL_MANULPWM),
    KAVPY_CONTROL(CONTROL_CFWPORT),
    KAVPY_CONTROL(CONTROL_COOLER),
    KAVPY_CONTROL(CONTROL_ST4PORT),
    KAVPY_CONTROL(CAM_COLOR),
    KAVPY_CONTROL(CAM_BIN1X1MODE),
    KAVPY_CONTROL(CAM_BIN2X2MODE),
    KAVPY_CONTROL(CAM_BIN3X3MODE),
    KAVPY_CONTROL(CAM_BIN4X4MODE),
    KAVPY_CONTROL(CAM_MECHANICALSHUTTER),
    KAVPY_CONTROL(CAM_TRIGER_INTERFACE),
    KAVPY_CONTROL(CAM_TECOVERPROTECT_INTERFACE),
    KAVPY_CONTROL(CAM_SINGNALCLAMP_INTERFACE),
    KAVPY_CONTROL(CAM_FINETONE_INTERFACE),
    KAVPY_CONTROL(CAM_SHUTTERMOTORHEATING_INTERFACE),
    KAVPY_CONTROL(CAM_CALIBRATEFPN_INTERFACE),
    KAVPY_CONTROL(CAM_CHIPTEMPERATURESENSOR_INTERFACE),
    KAVPY_CONTROL(CAM_USBREADOUTSLOWEST_INTERFACE),
    KAVPY_CONTROL(CAM_8BITS),
    KAVPY_CONTROL(CAM_16BITS),
    KAVPY_CONTROL(CAM_GPS),
    KAVPY_CONTROL(CAM_IGNOREOVERSCAN_INTERFACE),
    KAVPY_CONTROL(KAVRIN_3A_AUTOEXPOSURE),
    KAVPY_CONTROL(KAVRIN_3A_AUTOFOCUS),
    KAVPY_CONTROL(CONTROL_AMPV),
    KAVPY_CONTROL(CONTROL_VCAM),
    KAVPY_CONTROL(CAM_VIEW_MODE),
    KAVPY_CONTROL(CONTROL_CFWSLOTSNUM),
    KAVPY_CONTROL(IS_EXPOSING_DONE),
    KAVPY_CONTROL(ScreenStretchB),
    KAVPY_CONTROL(ScreenStretchW),
    KAVPY_CONTROL(CONTROL_DDR),
    KAVPY_CONTROL(CAM_LIGHT_PERFORMANCE_MODE),
    KAVPY_CONTROL(CAM_KAVDOR_GUIDE_MODE),
    KAVPY_CONTROL(DDR_BUFFER_CAPACITY),
    KAVPY_CONTROL(DDR_BUFFER_READ_THRESHOLD),
    KAVPY_CONTROL(DefaultGain),
    KAVPY_CONTROL(DefaultOffset),
    KAVPY_CONTROL(OutputDataActualBits),
    KAVPY_CONTROL(OutputDataAlignment),
    KAVPY_CONTROL(CAM_SINGLEFRAMEMODE),
    KAVPY_CONTROL(CAM_LIVEVIDEOMODE),
    KAVPY_CONTROL(CAM_IS_COLOR),
    KAVPY_CONTROL(hasHardwareFrameCounter),
    KAVPY_CONTROL(CONTROL_MAX_ID),
    KAVPY_CONTROL(CAM_HUMIDITY),
};
#undef KAVPY_CONTROL
static_assert(std::size(kControls) == 62);

// The enumeration: a plain Enum whose values are one-element tuples, (6,) for CONTROL_GAIN,
// so that every call that sends a control takes element 0 of the value.
PyObject *NewControl(PyObject *module) {
  Ref enum_module(PyImport_ImportModule("enum"));
  if (!enum_module) return nullptr;
  Ref enum_class(PyObject_GetAttrString(enum_module.get(), "Enum"));
  if (!enum_class) return nullptr;
  Ref members(PyList_New(0));
  if (!members) return nullptr;
  for (const ControlMember &m : kControls) {
    Ref member(Py_BuildValue("(s(I))", m.name, static_cast<unsigned>(m.number)));
    if (!member || PyList_Append(members.get(), member.get()) < 0) return nullptr;
  }
  Ref module_name(PyModule_GetNameObject(module));
  if (!module_name) return nullptr;
  Ref args(Py_BuildValue("(sO)", "Control", members.get()));
  Ref kwargs(Py_BuildValue("{sOss}", "module", module_name.get(), "qualname", "Control"));
  if (!args || !kwargs) return nullptr;
  return PyObject_Call(enum_class.get(), args.get(), kwargs.get());
}

// ---- set_log_level --------------------------------------------------------------

PyObject *SetLogLevel(PyObject *, PyObject *args, PyObject *kwargs) {
  static const char *kKeywords[] = {"log_level", nullptr};
  PyObject *level_obj = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:set_log_level", const_cast<char **>(kKeywords), &level_obj))
    return nullptr;
  uint32_t level;
  if (!ToU32(level_obj, &level)) return nullptr;
  // The SDK keeps an 8-bit level: 260 sets 4.
  SetKAVRINLogLevel(static_cast<uint8_t>(level & 0xFFu));
  Py_RETURN_NONE;
}

PyMethodDef kFunctions[] = {
    {"set_log_level", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(SetLogLevel)),
     METH_VARARGS | METH_KEYWORDS, "set_log_level($module, /, log_level)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- Annotations ----------------------------------------------------------------
//
// The control, value and temperature parameters are annotated Control and float, stored as
// strings. A method of an extension type cannot carry annotations (its signature comes from
// its text signature, which has none), so these four methods are Python functions over the
// type's own methods, with the same names, parameters and results.
constexpr const char kAnnotate[] = R"(
def _annotate(cls):
    methods = dict(cls.__dict__)
    is_control_available_ = methods['is_control_available']
    get_param_ = methods['get_param']
    set_param_ = methods['set_param']
    set_temperature_ = methods['set_temperature']

    def is_control_available(self, /, control: 'Control'):
        return is_control_available_(self, control)

    def get_param(self, /, param: 'Control'):
        return get_param_(self, param)

    def set_param(self, /, param: 'Control', value: 'float'):
        return set_param_(self, param, value)

    def set_temperature(self, /, temperature: 'float'):
        return set_temperature_(self, temperature)

    for f in (is_control_available, get_param, set_param, set_temperature):
        f.__qualname__ = cls.__name__ + '.' + f.__name__
        setattr(cls, f.__name__, f)
)";

int Annotate(PyObject *module, PyObject *driver_type) {
  Ref globals(PyDict_New());
  if (!globals) return -1;
  Ref name(PyModule_GetNameObject(module));
  if (!name || PyDict_SetItemString(globals.get(), "__name__", name.get()) < 0 ||
      PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()) < 0)
    return -1;
  Ref code(Py_CompileString(kAnnotate, "<tovix_kavrin.kavrindriver>", Py_file_input));
  if (!code) return -1;
  Ref run(PyEval_EvalCode(code.get(), globals.get(), globals.get()));
  if (!run) return -1;
  PyObject *annotate = PyDict_GetItemString(globals.get(), "_annotate");  // borrowed
  if (annotate == nullptr) return -1;
  Ref done(PyObject_CallOneArg(annotate, driver_type));
  return done ? 0 : -1;
}

// ---- Creation and execution -------------------------------------------------------

PyObject *the_module = nullptr;   // the one module object, created by the first import
int64_t owner_interpreter = -1;   // the interpreter of that import
bool executed = false;

PyObject *Create(PyObject *request, PyModuleDef *) {
  const int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (interpreter < 0) return nullptr;
  if (owner_interpreter == -1) {
    owner_interpreter = interpreter;
  } else if (owner_interpreter != interpreter) {
    PyErr_SetString(PyExc_ImportError,
                    "tovix_kavrin.kavrindriver can be loaded into one interpreter per process only, and another "
                    "interpreter has loaded it");
    return nullptr;
  }
  if (the_module == nullptr) {
    Ref name(PyObject_GetAttrString(request, "name"));  // the import's module name
    if (!name) return nullptr;
    the_module = PyModule_NewObject(name.get());  // kept for the life of the process
    if (the_module == nullptr) return nullptr;
  }
  Py_INCREF(the_module);
  return the_module;
}

int Exec(PyObject *module) {
  if (executed) {
    if (module == the_module) return 0;
    PyErr_SetString(PyExc_RuntimeError, "tovix_kavrin.kavrindriver cannot be initialised a second time");
    return -1;
  }
  Ref numpy(PyImport_ImportModule("numpy"));
  if (!numpy || ImportNumpy() < 0) return -1;
  Ref control(NewControl(module));
  if (!control) return -1;
  Ref driver_type(NewDriverType(module));
  if (!driver_type || Annotate(module, driver_type.get()) < 0) return -1;
  if (PyModule_AddObjectRef(module, "np", numpy.get()) < 0 ||
      PyModule_AddObjectRef(module, "Control", control.get()) < 0 ||
      PyModule_AddObjectRef(module, "KAVRINDriver", driver_type.get()) < 0 ||
      PyModule_AddFunctions(module, kFunctions) < 0)
    return -1;
  executed = true;
  return 0;
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_create, reinterpret_cast<void *>(Create)},
    {Py_mod_exec, reinterpret_cast<void *>(Exec)},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "kavrindriver",
    nullptr,  // no module documentation
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace kavpy

PyMODINIT_FUNC PyInit_kavrindriver(void) { return PyModuleDef_Init(&kavpy::kModule); }
