target_link_libraries(${name} PRIVATE vesk_ui Qt5::Widgets)
set_target_properties(${name} PROPERTIES AUTOMOC ON)
