# Shared compile settings for our own targets: strict warnings as errors, Qt's safe string casts.
function(brenvox_target_defaults target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-error=deprecated-declarations)
    target_compile_definitions(${target} PRIVATE
        QT_NO_URL_CAST_FROM_STRING QT_USE_QSTRINGBUILDER QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII
        QT_NO_KEYWORDS)
endfunction()

# brenvox_add_test(<name> SOURCES <files…> LIBS <targets…> LABELS <labels…> [TIMEOUT <s>] [ENV <k=v…>])
# One QtTest executable per concern, registered with CTest under its labels.
function(brenvox_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    brenvox_target_defaults(${name})
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTWEBENGINE_DISABLE_SANDBOX=1;BRENVOX_SOURCE_DIR=${PROJECT_SOURCE_DIR};${T_ENV}"
        SKIP_REGULAR_EXPRESSION "${BRENVOX_QTEST_SKIPPED}")
endfunction()

# A QtTest run that skipped something and failed nothing is "Skipped" in CTest, not "Passed". The
# totals must end the output: whatever comes after them (a sanitizer's report at exit, say) leaves
# the status to the exit code, as CTest lets a matching skip expression win over a failing status.
set(BRENVOX_QTEST_SKIPPED
    "Totals: [0-9]+ passed, 0 failed, [1-9][0-9]* skipped, [0-9]+ blacklisted, [0-9]+ms\n\\*+ Finished testing of [^\n]+\n$")
