# Copies the product's files from bin/ to the stage, stripped of their symbols (the kit's
# runtime DLLs carry their debug information: libstdc++ alone is 23 MB with it). A file is
# written only when bin/ has a newer one, so that the setup and the zip are made again
# only then.
#   cmake -DBIN=<bin> -DSTAGE=<stage> -DFILES=<a;b;...> -DSTRIP=<strip> -P stage_product.cmake
foreach(file IN LISTS FILES)
  set(from ${BIN}/${file})
  set(to ${STAGE}/${file})
  if(EXISTS ${to} AND NOT ${from} IS_NEWER_THAN ${to})
    continue()
  endif()
  get_filename_component(folder ${to} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  if(file MATCHES "\\.(exe|dll)$")
    execute_process(COMMAND ${STRIP} --strip-all -o ${to} ${from} COMMAND_ERROR_IS_FATAL ANY)
  else()
    file(COPY_FILE ${from} ${to})
  endif()
endforeach()
