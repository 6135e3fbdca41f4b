' A logon script: registers the Korvane add-in for the user who logs on, with
' korvane-register.exe from the script's own folder (a share, say).
'   cscript //nologo korvane-logon.vbs            registers
'   cscript //nologo korvane-logon.vbs /remove    takes the add-in out again
' Ends with 0 when all is well (also when no Revit is installed, or Revit runs
' and must be restarted), with 1603 otherwise: also when the program can't be
' run, when an add-in file the manifests name is missing beside it (nothing
' is registered then), or for any other arguments. The program's log:
' %TEMP%\korvane-logon.log.
Option Explicit
Dim shell, files, folder, program, deed, logFile, code, name
If WScript.Arguments.Count > 1 Then Usage
program = "korvane-register.exe"
deed = "registered"
If WScript.Arguments.Count = 1 Then
  If LCase(WScript.Arguments(0)) <> "/remove" Then Usage
  program = "korvane-unregister.exe"
  deed = "removed"
End If
Set shell = CreateObject("WScript.Shell")
Set files = CreateObject("Scripting.FileSystemObject")
folder = files.GetParentFolderName(WScript.ScriptFullName)
logFile = shell.Environment("PROCESS")("TEMP") & "\korvane-logon.log"
If Not files.FileExists(folder & "\" & program) Then
  Say program & " is missing beside this script: the add-in is not " & deed & "."
  WScript.Quit 1603
End If
' No manifest names a file that is not there.
If program = "korvane-register.exe" Then
  For Each name In Split("export.png Kestrun2021.dll Kestrun2022.dll Kestrun2023.dll Kestrun2024.dll Kestrun2025.dll Kestrun2026.dll")
    If Not files.FileExists(folder & "\" & name) Then
      Say name & " is missing beside this script: the add-in is not registered."
      WScript.Quit 1603
    End If
  Next
End If
' Run returns the program's exit code whole: -3, not 4294967293.
On Error Resume Next
code = shell.Run("""" & folder & "\" & program & """ ""/log=" & logFile & """", 0, True)
If Err.Number <> 0 Then
  Say program & " could not be run (" & Err.Description & "): the add-in is not " & deed & "."
  WScript.Quit 1603
End If
On Error GoTo 0
Select Case code
  Case 0
    Say "the add-in is " & deed & "."
  Case -3
    Say "the add-in is " & deed & ". Restart Revit for it to take effect."
  Case -2
    Say "no Revit 2021 to 2026 for this user, nothing " & deed & "."
  Case Else
    Say "the add-in could not be " & deed & " (exit code " & code & "). See " & logFile & "."
    ' What this run registered is taken out again: no half-registered add-in.
    If program = "korvane-register.exe" Then
      On Error Resume Next
      shell.Run """" & folder & "\korvane-unregister.exe"" ""/log=" & logFile & """", 0, True
      On Error GoTo 0
    End If
    WScript.Quit 1603
End Select
WScript.Quit 0

' A line on standard output and in the log, where an administrator looks.
Sub Say(text)
  Dim stream
  WScript.Echo "Korvane: " & text
  On Error Resume Next
  Set stream = files.OpenTextFile(logFile, 8, True)
  stream.WriteLine Now & " korvane-logon: " & text
  stream.Close
  On Error GoTo 0
End Sub

Sub Usage()
  WScript.Echo "usage: cscript //nologo korvane-logon.vbs [/remove]"
  WScript.Quit 1603
End Sub
