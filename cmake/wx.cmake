# The window toolkit: wxWidgets 3.2 on GTK 3 (Debian's libwxgtk3.2-dev).
#
# Every target that includes a wx header calls quorra_wx(target). It links wx
# and builds with:
#  - wxNO_IMPLICIT_WXSTRING_ENCODING: our texts are 8-bit Windows-1252 bytes
#    and wx would read a bare char* as UTF-8 (a byte such as 0xE9 alone turns
#    the whole string empty). Literals become wxASCII_STR("..."); record and
#    setup texts cross through guitoolkit/textedge.h.
#  - -Woverloaded-virtual: a panel's Refresh() or GetName() silently hides
#    wxWindow's own; the warning says so at compile time.
# wx-config is asked directly. Debian builds the grid into the core library
# and ships no separate grid library, though wx-config still names one when
# asked for it (and FindwxWidgets then finds nothing): do not ask for it.
set(QUORRA_WX_LIBS html,core,base)

if(NOT TARGET quorra_wx_interface)
  find_program(QUORRA_WX_CONFIG NAMES wx-config REQUIRED)
  execute_process(COMMAND ${QUORRA_WX_CONFIG} --version
    OUTPUT_VARIABLE wx_version OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(wx_version VERSION_LESS 3.2)
    message(FATAL_ERROR "wxWidgets 3.2 or newer is needed, wx-config gives ${wx_version}")
  endif()
  execute_process(COMMAND ${QUORRA_WX_CONFIG} --cxxflags
    OUTPUT_VARIABLE wx_cxxflags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${QUORRA_WX_CONFIG} --libs ${QUORRA_WX_LIBS}
    OUTPUT_VARIABLE wx_libs OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(wx_cxxflags UNIX_COMMAND "${wx_cxxflags}")
  separate_arguments(wx_libs UNIX_COMMAND "${wx_libs}")
  set(wx_includes)
  set(wx_options)
  foreach(flag IN LISTS wx_cxxflags)
    if(flag MATCHES "^-I(.*)")
      list(APPEND wx_includes ${CMAKE_MATCH_1})
    else()
      list(APPEND wx_options ${flag})
    endif()
  endforeach()
  message(STATUS "wxWidgets ${wx_version}: ${wx_libs}")

  add_library(quorra_wx_interface INTERFACE)
  # System includes: wx's own headers are not ours to keep warning-free.
  target_include_directories(quorra_wx_interface SYSTEM INTERFACE ${wx_includes})
  target_compile_options(quorra_wx_interface INTERFACE ${wx_options}
    $<$<COMPILE_LANGUAGE:CXX>:-Woverloaded-virtual>)
  target_compile_definitions(quorra_wx_interface INTERFACE wxNO_IMPLICIT_WXSTRING_ENCODING)
  target_link_libraries(quorra_wx_interface INTERFACE ${wx_libs})
endif()

# quorra_wx(target): the target is built against wx as described above.
function(quorra_wx target)
  target_link_libraries(${target} PUBLIC quorra_wx_interface)
endfunction()
