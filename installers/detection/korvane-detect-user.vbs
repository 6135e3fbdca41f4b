' Detection script for ConfigMgr (a script detection method, run as the user):
' tells whether the Korvane add-in is installed for the user who runs it, as a
' per-user installer puts it into %LOCALAPPDATA%\Programs\Korvane. Installed
' means: the release installed (its file korvane.release) is this package's or
' newer, and korvane-register.exe's check ends with 0 (Revit will load the
' add-in in every installed version), or with -2 (no Revit yet: nothing to
' register) while the add-in's files are in place. A Revit version installed
' since makes the check fail, so the tool installs again. The check writes
' nothing. As ConfigMgr reads a detection script: it ends with 0 either way,
' and writes to standard output only when the add-in is installed.
'   cscript //nologo korvane-detect-user.vbs
Option Explicit
Const Version = "1.1.0"
Const Switches = "/check"
' Beside the program, as the manifests name them.
Const Files = "korvane-unregister.exe export.png Kestrun2021.dll Kestrun2022.dll Kestrun2023.dll Kestrun2024.dll Kestrun2025.dll Kestrun2026.dll"
Dim shell, fso, folder, program, code, installed
Set shell = CreateObject("WScript.Shell")
Set fso = CreateObject("Scripting.FileSystemObject")
folder = shell.Environment("PROCESS")("LOCALAPPDATA") & "\Programs\Korvane"
program = folder & "\korvane-register.exe"
installed = False
If fso.FileExists(program) Then
  If AtLeast(InstalledRelease(), Version) Then
    On Error Resume Next
    code = shell.Run("""" & program & """ " & Switches, 0, True)
    If Err.Number <> 0 Then code = 1
    On Error GoTo 0
    ' What the check's exit code says.
    Select Case code
      Case 0: installed = True
      Case -2: installed = FilesInPlace()
      Case Else: installed = False
    End Select
  End If
End If
If installed Then WScript.Echo "Korvane add-in installed"
WScript.Quit 0

' The release the installation wrote, its file's first line; "" when none.
Function InstalledRelease()
  Dim stream
  InstalledRelease = ""
  On Error Resume Next
  Set stream = fso.OpenTextFile(folder & "\korvane.release", 1)
  If Err.Number = 0 Then
    InstalledRelease = Trim(stream.ReadLine)
    stream.Close
  End If
  On Error GoTo 0
  ' A byte-order mark, as Notepad writes one.
  If Left(InstalledRelease, 3) = Chr(239) & Chr(187) & Chr(191) Then InstalledRelease = Mid(InstalledRelease, 4)
End Function

Function FilesInPlace()
  Dim name
  FilesInPlace = True
  For Each name In Split(Files)
    If Not fso.FileExists(folder & "\" & name) Then FilesInPlace = False
  Next
End Function

' Whether the dotted version found is at least the one wanted: 1.10 over 1.9.
Function AtLeast(found, wanted)
  Dim a, b, i, x, y
  AtLeast = False
  a = Split(found, ".")
  b = Split(wanted, ".")
  For i = 0 To 3
    x = 0
    y = 0
    If i <= UBound(a) Then x = Number(a(i))
    If i <= UBound(b) Then y = Number(b(i))
    If x < 0 Then Exit Function
    If x <> y Then
      AtLeast = x > y
      Exit Function
    End If
  Next
  AtLeast = True
End Function

' A part of a version as a number; -1 when it is none.
Function Number(text)
  Number = -1
  If Len(text) > 0 And Len(text) < 6 And IsNumeric(text) Then
    If InStr(text, ".") = 0 And InStr(text, "-") = 0 Then Number = CLng(text)
  End If
End Function
