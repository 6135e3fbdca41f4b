' Detection script for Intune and ConfigMgr: tells whether the Korvane add-in
' is registered for all users, with korvane-register.exe /check, as installed
' by a per-machine deployment into %ProgramFiles%\Korvane. The check writes
' nothing; it compares every Revit version folder's manifest with the one
' this registration would write.
'   cscript //nologo korvane-detect.vbs
' As these tools read a detection script: it ends with 0 either way, and
' writes to standard output only when the add-in is registered.
Option Explicit
Dim shell, environment, folder, program, code
Set shell = CreateObject("WScript.Shell")
' The 64-bit program files folder, also when a 32-bit cscript runs this.
Set environment = shell.Environment("PROCESS")
folder = environment("ProgramW6432")
If folder = "" Then folder = environment("ProgramFiles")
program = folder & "\Korvane\korvane-register.exe"
' The same arguments as the registration, and /check.
On Error Resume Next
code = shell.Run("""" & program & """ /allusers /check", 0, True)
If Err.Number <> 0 Then code = 1
On Error GoTo 0
If code = 0 Then WScript.Echo "Korvane add-in registered"
WScript.Quit 0
