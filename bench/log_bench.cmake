target_link_libraries(${name} PRIVATE corvane_log)
set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
