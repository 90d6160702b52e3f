# vantrel.exe for Windows as it ships, built with the rest of the windows preset:
#   Vantrel-<version>-setup.exe          the setup (packaging/windows/vantrel.nsi, Debian's makensis)
#   Vantrel-<version>-windows-x64.zip    the same files in a folder Vantrel-<version>/ that runs
#                                        where it is unpacked
# Both take the product's files from one list, staged in product/Vantrel-<version>/.
find_program(MAKENSIS makensis REQUIRED)

# The product's files as they lie in bin/: the program and what it loads. Not the demo, the
# sample sites, the engine alone, the tests, curl.exe, Qt's test library or its offscreen
# platform, which are only there for the tests.
set(VANTREL_PRODUCT_FILES
  vantrel.exe qt.conf
  Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll
  libcurl.dll boost_regex.dll
  libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll
  platforms/qwindows.dll
  styles/qwindowsvistastyle.dll
  translations/qtbase_zh_CN.qm)

set(product_name Vantrel-${PROJECT_VERSION})
set(product_dir ${CMAKE_BINARY_DIR}/product)
set(stage ${product_dir}/${product_name})
set(setup ${CMAKE_BINARY_DIR}/${product_name}-setup.exe)
set(zip ${CMAKE_BINARY_DIR}/${product_name}-windows-x64.zip)

# The setup's File lines and the uninstaller's Delete lines, folder by folder (paths of the
# setup relative to the stage, where makensis runs).
set(staged)
set(zip_entries)
set(subfolders)
set(out_folder "?")  # none yet
set(install_lines "")
set(uninstall_lines "")
foreach(file IN LISTS VANTREL_PRODUCT_FILES)
  list(APPEND staged ${stage}/${file})
  list(APPEND zip_entries ${product_name}/${file})
  get_filename_component(folder ${file} DIRECTORY)
  string(REPLACE "/" "\\" windows_file ${file})
  if(folder)
    string(REPLACE "/" "\\" windows_folder "\\${folder}")
    list(APPEND subfolders ${folder})
  else()
    set(windows_folder "")
  endif()
  if(NOT folder STREQUAL out_folder)
    string(APPEND install_lines "SetOutPath \"$INSTDIR${windows_folder}\"\n")
    set(out_folder "${folder}")
  endif()
  string(APPEND install_lines "File \"${file}\"\n")
  string(APPEND uninstall_lines "Delete \"$INSTDIR\\${windows_file}\"\n")
endforeach()
list(REMOVE_DUPLICATES subfolders)
foreach(folder IN LISTS subfolders)
  string(REPLACE "/" "\\" windows_folder ${folder})
  string(APPEND uninstall_lines "RMDir \"$INSTDIR\\${windows_folder}\"\n")
endforeach()
# Written only when they change, so that a new configure does not rebuild the setup.
file(CONFIGURE OUTPUT ${product_dir}/install-files.nsh CONTENT "${install_lines}" @ONLY)
file(CONFIGURE OUTPUT ${product_dir}/uninstall-files.nsh CONTENT "${uninstall_lines}" @ONLY)

# The stage follows bin/ on every build (packaging/windows/stage_product.cmake); only a
# file that changed there makes the setup and the zip again.
add_custom_target(windows_product ALL
  COMMAND ${CMAKE_COMMAND} -DBIN=${CMAKE_BINARY_DIR}/bin -DSTAGE=${stage} "-DFILES=${VANTREL_PRODUCT_FILES}"
          -DSTRIP=${CMAKE_STRIP} -P ${PROJECT_SOURCE_DIR}/packaging/windows/stage_product.cmake
  BYPRODUCTS ${staged}
  VERBATIM)
add_dependencies(windows_product vantrel windows_runtime)

add_custom_command(OUTPUT ${setup}
  COMMAND ${MAKENSIS} -V2 -NOCD -INPUTCHARSET UTF8
          -DVERSION=${PROJECT_VERSION} -DVERSION4=${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0
          -DICON=${VANTREL_WINDOWS_ICON} -DOUTFILE=${setup}
          -DINSTALL_FILES=${product_dir}/install-files.nsh -DUNINSTALL_FILES=${product_dir}/uninstall-files.nsh
          ${PROJECT_SOURCE_DIR}/packaging/windows/vantrel.nsi
  DEPENDS ${staged} ${PROJECT_SOURCE_DIR}/packaging/windows/vantrel.nsi ${VANTREL_WINDOWS_ICON}
          ${product_dir}/install-files.nsh ${product_dir}/uninstall-files.nsh
  WORKING_DIRECTORY ${stage}
  COMMENT "Making ${product_name}-setup.exe"
  VERBATIM)
add_custom_command(OUTPUT ${zip}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip -- ${zip_entries}
  DEPENDS ${staged}
  WORKING_DIRECTORY ${product_dir}
  COMMENT "Making ${product_name}-windows-x64.zip"
  VERBATIM)
add_custom_target(windows_installer ALL DEPENDS ${setup} ${zip})
