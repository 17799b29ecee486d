#pragma once

#include <QString>

// The example code that the settings' "Фон" tab puts into its editor: twelve circles that sway
// up and down across the window, as the benchmarks of the background draw it.
inline const QString exampleBackground = QStringLiteral(
    "return Array.from({length:12},(_,i)=>({type:'circle',x:w*(i+1)/13,y:h/2+Math.sin(t*.5+i)"
    "*h*.22,r:25+i*3,color:'#353535'}));");
