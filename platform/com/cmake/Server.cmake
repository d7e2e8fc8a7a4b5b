# harmolith_register_server(<target>)
#
# For an in-process server library: keeps the server's own code (module, object
# map, class factories) private to it, so two servers in one process never share a
# module count, and registers it into the build tree's registry after every build,
# so programs and tests run from the build tree find it by CLSID and ProgID.
include_guard(GLOBAL)

function(harmolith_register_server target)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  add_dependencies(${target} regsvr)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${HARMOLITH_BUILD_REGISTRY_DIR}
    COMMAND ${CMAKE_COMMAND} -E env VORNWERK_REGISTRY_DIR=${HARMOLITH_BUILD_REGISTRY_DIR}
            $<TARGET_FILE:regsvr> -s $<TARGET_FILE:${target}>
    COMMENT "Registering ${target} in the build tree's registry"
    VERBATIM)
endfunction()
