import importlib


def test_module_imports_without_starting_the_sdk():
    mod = importlib.import_module("tovix_kavrin.kavrindriver")
    assert mod.__name__ == "tovix_kavrin.kavrindriver"
