# The folder order that a document writes down on its one line with "from
# the ground up:" (the backticked names up to the sentence's end), read by
# the two layer checks (check_layers.cmake for src/, check_host_layers.cmake
# for host/).  A document with no such line, or more than one, or an order
# of fewer than two folders, stops the check.
#
#   mbox_read_layer_order(<file> <name shown in messages> <out list variable>)
function(mbox_read_layer_order file shown out)
  file(STRINGS "${file}" order_lines REGEX "from the ground up:")
  list(LENGTH order_lines n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "${shown}: expected one line naming the folder order \"from the ground up:\", found ${n}")
  endif()
  string(REGEX MATCH "from the ground up:[^.]*" order_text "${order_lines}")
  string(REGEX MATCHALL "`[a-z0-9_]+`" ticked "${order_text}")
  set(order "")
  foreach(t IN LISTS ticked)
    string(REPLACE "`" "" t "${t}")
    list(APPEND order "${t}")
  endforeach()
  list(LENGTH order n)
  if(n LESS 2)
    message(FATAL_ERROR "${shown}: the folder order names fewer than two folders: ${order_lines}")
  endif()
  set(${out} "${order}" PARENT_SCOPE)
  set(${out}_line "${order_lines}" PARENT_SCOPE)
endfunction()
