# Fails when pakview-export defines a symbol that one of pakview's own libraries defines: it
# links only the parts that both programs share, never pakview's readers, report, run or fatal.
#   cmake -DNM=nm -DPROGRAM=pakview-export -DLIBRARIES="a.a|b.a" -P no_pakview_in_export.cmake
function(strong_symbols file out)
    execute_process(COMMAND ${NM} --defined-only --extern-only --format=posix ${file}
                    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${file}: ${status}")
    endif()
    # Weak definitions (inline functions, templates) may stand in both; strong ones may not.
    string(REGEX MATCHALL "[^ \n]+ [BDRT] " entries "${listing}")
    list(TRANSFORM entries REPLACE " [BDRT] $" "")
    set(${out} ${entries} PARENT_SCOPE)
endfunction()

strong_symbols(${PROGRAM} program_symbols)
string(REPLACE "|" ";" libraries "${LIBRARIES}")
set(shared)
foreach(library ${libraries})
    strong_symbols(${library} library_symbols)
    if(NOT library_symbols)
        message(FATAL_ERROR "no symbols found in ${library}")
    endif()
    foreach(symbol ${library_symbols})
        list(FIND program_symbols ${symbol} found)
        if(NOT found EQUAL -1)
            list(APPEND shared ${symbol})
        endif()
    endforeach()
endforeach()
if(shared)
    message(FATAL_ERROR "pakview-export holds pakview's own: ${shared}")
endif()
