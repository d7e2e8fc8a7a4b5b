# harmolith_register_server(<target>)
#
# For an in-process server library: keeps the server's own code (module, object
# map, class factories) private to it, so two servers in one process never share a
# module count, and registers it into the build tree's registry after every build,
# so programs and tests run from the build tree find it by CLSID and ProgID.
include_guard(GLOBAL)

# In the sanitized builds the registration runs without the leak check: regsvr unloads the
# server and with it the outside libraries it pulled in (Qt's, and libgomp through libb2), whose
# one-time allocations then look lost and cannot be told apart by module any more. Our own code
# is leak-checked where the tests run regsvr on the test server. The size check of delete is
# off too: registering the system effects loads every installed LADSPA library, and Debian's
# caps deletes its own descriptors with the wrong size when it unloads.
function(harmolith_register_server target)
  set(register_env "")
  if(HARMOLITH_FUZZ OR HARMOLITH_SANITIZE)
    set(register_env ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0)
  endif()
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  add_dependencies(${target} regsvr)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${HARMOLITH_BUILD_REGISTRY_DIR}
    COMMAND ${CMAKE_COMMAND} -E env VORNWERK_REGISTRY_DIR=${HARMOLITH_BUILD_REGISTRY_DIR} ${register_env}
            $<TARGET_FILE:regsvr> -s $<TARGET_FILE:${target}>
    COMMENT "Registering ${target} in the build tree's registry"
    VERBATIM)
endfunction()

# harmolith_register_local_server(<target>)
#
# For a local server program: registers it ("-RegServer") into the build tree's registry
# after every build, so activation from programs and tests run there finds and starts it.
function(harmolith_register_local_server target)
  set(register_env "")
  if(HARMOLITH_FUZZ OR HARMOLITH_SANITIZE)
    set(register_env ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${HARMOLITH_BUILD_REGISTRY_DIR}
    COMMAND ${CMAKE_COMMAND} -E env VORNWERK_REGISTRY_DIR=${HARMOLITH_BUILD_REGISTRY_DIR} ${register_env}
            $<TARGET_FILE:${target}> -RegServer
    COMMENT "Registering ${target} in the build tree's registry"
    VERBATIM)
endfunction()
