# Joins the page's area files (ui/page/) into the one index.html the plug-in serves: plain
# concatenation in the listed order, no bundler. Included at configure time (the embedding needs
# the file to exist) and run with -P at build time, so an edit to any part rebuilds the page:
#   cmake -DVT_PAGE_OUT=<file> -DVT_PAGE_PARTS=<a;b;...> -P JoinPage.cmake
function(vantrel_join_page out parts)
    set(text "")
    foreach(part IN LISTS parts)
        file(READ "${part}" piece)
        string(APPEND text "${piece}")
    endforeach()
    # Rewritten only when it changed, so an unchanged page does not re-embed.
    if(EXISTS "${out}")
        file(READ "${out}" old)
        if(old STREQUAL text)
            return()
        endif()
    endif()
    file(WRITE "${out}" "${text}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND VT_PAGE_OUT)
    vantrel_join_page("${VT_PAGE_OUT}" "${VT_PAGE_PARTS}")
endif()
