# Built-in assets, compiled into the game through one assembler file of
# .incbin directives: fast to build and no byte-array sources.

set(QV_LATO_TTF /usr/share/fonts/truetype/lato/Lato-Regular.ttf
    CACHE FILEPATH "Lato Regular TrueType file embedded as the interface font")
if(NOT EXISTS "${QV_LATO_TTF}")
  message(FATAL_ERROR
    "Interface font not found: ${QV_LATO_TTF}\n"
    "Install Debian's fonts-lato package (apt-get install fonts-lato) or point QV_LATO_TTF "
    "at a Lato Regular .ttf file.")
endif()

set(QV_ASSET_DIR ${CMAKE_CURRENT_SOURCE_DIR}/assets)
set(QV_ASSET_FILES
    ${QV_ASSET_DIR}/building-a.obj
    ${QV_ASSET_DIR}/building-b.obj
    ${QV_ASSET_DIR}/building-c.obj
    ${QV_ASSET_DIR}/building-d.obj
    ${QV_ASSET_DIR}/shipping-container-a.obj
    ${QV_ASSET_DIR}/shipping-container-b.obj
    ${QV_ASSET_DIR}/hyper-sniper.obj
    ${QV_ASSET_DIR}/colormap.png
    ${QV_ASSET_DIR}/logo.png
    ${QV_LATO_TTF})
foreach(file ${QV_ASSET_FILES})
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "Built-in asset missing: ${file} (see tools/README.md)")
  endif()
endforeach()

set(QV_ASSET_S ${CMAKE_CURRENT_BINARY_DIR}/generated/assets.S)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/main/assets.S.in ${QV_ASSET_S} @ONLY)
set_source_files_properties(${QV_ASSET_S} PROPERTIES LANGUAGE ASM
                            OBJECT_DEPENDS "${QV_ASSET_FILES}")
set(QV_ASSET_SOURCES ${QV_ASSET_S})
