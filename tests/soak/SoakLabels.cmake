# Read by ctest after the discovered soak tests: ctest -L soak runs them.
set_tests_properties(SoakTest.GenerationsInARowStayFlat PROPERTIES LABELS soak)
