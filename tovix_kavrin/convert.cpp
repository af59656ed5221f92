/*
 * Turns Python arguments into C numbers and failed SDK calls into Python exceptions. Integer and
 * control arguments all end in IntToU32, which checks the range. A converter that answers false
 * leaves a Python exception set and *out unwritten. Fail sets its exception before WithSdkNote
 * passes the SDK's text to WithNote, which works on the pending exception.
 */
#include "convert.h"

#include <cstring>
#include <string>

#include "kavrin.h"

namespace kavpy {

namespace {

constexpr unsigned long long kU32Max = 0xFFFFFFFFull;

bool IntToU32(PyObject *number, uint32_t *out) {
  // All ones is also a valid result, so PyErr_Occurred separates a failed conversion, such as that
  // of -1, from 2^64 - 1, which the range check refuses.
  const unsigned long long v = PyLong_AsUnsignedLongLong(number);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  if (v > kU32Max) {
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C unsigned int");
    return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

bool ToU32(PyObject *obj, uint32_t *out) {
  if (PyLong_Check(obj)) return IntToU32(obj, out);
  // int() would also parse a str, bytes or bytearray; only a real integer conversion counts.
  PyNumberMethods *nb = Py_TYPE(obj)->tp_as_number;
  if (nb == nullptr || (nb->nb_int == nullptr && nb->nb_index == nullptr)) {
    PyErr_Format(PyExc_TypeError, "an integer is required (got type %.200s)", Py_TYPE(obj)->tp_name);
    return false;
  }
  Ref number(PyNumber_Long(obj));
  return number && IntToU32(number.get(), out);
}

bool ToDouble(PyObject *obj, double *out) {
  const double v = PyFloat_AsDouble(obj);
  if (v == -1.0 && PyErr_Occurred()) return false;
  *out = v;
  return true;
}

bool ToControl(PyObject *obj, bool int_first, uint32_t *out) {
  Ref value(PyObject_GetAttrString(obj, "value"));
  if (!value) return false;
  Ref zero(PyLong_FromLong(0));
  if (!zero) return false;
  Ref first(PyObject_GetItem(value.get(), zero.get()));
  if (!first) return false;
  if (!int_first) return ToU32(first.get(), out);
  Ref number(PyNumber_Long(first.get()));
  return number && ToU32(number.get(), out);
}

PyObject *WithNote(const std::string &text) {
  PyObject *type, *value, *traceback;
  // Fetching clears the pending exception, so the Python calls below start without one;
  // PyErr_Restore takes the three references back.
  PyErr_Fetch(&type, &value, &traceback);
  // The fetched value may not yet be an exception instance, which add_note needs.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr) {
    Ref note(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    Ref added(note ? PyObject_CallMethod(value, "add_note", "O", note.get()) : nullptr);
    if (!added) PyErr_Clear();  // the exception itself is what matters
  }
  PyErr_Restore(type, value, traceback);
  return nullptr;
}

PyObject *WithSdkNote() {
  const char *sdk = GetKAVRINLastError();
  // Null and empty text both give the placeholder.
  return WithNote(std::string("SDK last error: ") + (sdk != nullptr && *sdk ? sdk : "(none recorded)"));
}

PyObject *Fail(const char *text) {
  PyErr_SetString(PyExc_ValueError, text);
  return WithSdkNote();
}

void ForgetSdkError() { PutLastErrorInfo(""); }

}  // namespace kavpy
